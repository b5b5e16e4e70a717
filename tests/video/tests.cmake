# Tests of the video players (qb_add_test lines).
qb_add_test(tst_mpv_player video/tst_mpv_player.cpp video/turned_clips.h)
target_link_libraries(tst_mpv_player PRIVATE Qt6::HttpServer)
qb_add_test(tst_mpv_options video/tst_mpv_options.cpp)
# What a source can make the players open: the guard of both players and a confined libmpv core.
qb_add_test(tst_mpv_confined video/tst_mpv_confined.cpp)
target_link_libraries(tst_mpv_confined PRIVATE Qt6::HttpServer)
qb_add_test(tst_picture_watch video/tst_picture_watch.cpp)
# The mk player against the reference service's live stream (in-process, over loopback).
qb_add_test(tst_mpv_live video/tst_mpv_live.cpp)
target_link_libraries(tst_mpv_live PRIVATE quillbeam_service_lib)
# The mk player's OpenGL path in a real window (needs the X display; skipped without OpenGL).
qb_add_test(tst_mpv_opengl video/tst_mpv_opengl.cpp video/turned_clips.h XVFB)
# The Qt Multimedia player on clips made with ffmpeg.
qb_add_test(tst_qt_media_player video/tst_qt_media_player.cpp)
