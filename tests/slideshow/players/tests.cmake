# Tests of the video and live slides and the live views (qb_add_test lines).
qb_add_test(tst_video_slides slideshow/players/tst_video_slides.cpp slideshow/slideshow_fakes.h
    slideshow/players/fake_video_player.h)
qb_add_test(tst_live_slides slideshow/players/tst_live_slides.cpp slideshow/slideshow_fakes.h
    slideshow/players/fake_video_player.h)
# The live view on real libmpv against an HLS stream made with ffmpeg.
qb_add_test(tst_live_stream_mpv slideshow/players/tst_live_stream_mpv.cpp)
target_link_libraries(tst_live_stream_mpv PRIVATE Qt6::HttpServer)
