# Tests of the video players (qb_add_test lines).
qb_add_test(tst_mpv_player video/tst_mpv_player.cpp)
target_link_libraries(tst_mpv_player PRIVATE Qt6::HttpServer)
qb_add_test(tst_picture_watch video/tst_picture_watch.cpp)
