# Tests of the slideshow session (qb_add_test lines).
qb_add_test(tst_slide_sequencer slideshow/tst_slide_sequencer.cpp slideshow/slideshow_fakes.h)
qb_add_test(tst_bad_media slideshow/tst_bad_media.cpp slideshow/slideshow_fakes.h)
qb_add_test(tst_slideshow_watchdog slideshow/tst_slideshow_watchdog.cpp slideshow/slideshow_fakes.h)
qb_add_test(tst_slideshow_screen slideshow/tst_slideshow_screen.cpp slideshow/slideshow_fakes.h)
qb_add_test(tst_standby_screen slideshow/tst_standby_screen.cpp slideshow/slideshow_fakes.h
    pairing/pairing_fakes.h pairing/fake_diagnosis_probes.h)
qb_add_test(tst_slide_images slideshow/tst_slide_images.cpp slideshow/slideshow_fakes.h)
# The slideshow against the real reference service, over loopback.
qb_add_test(tst_slideshow_service slideshow/tst_slideshow_service.cpp slideshow/slideshow_fakes.h)
target_link_libraries(tst_slideshow_service PRIVATE quillbeam_service_testsupport)
qb_add_test(tst_slide_stage slideshow/tst_slide_stage.cpp)
qb_add_test(tst_video_slides slideshow/tst_video_slides.cpp slideshow/slideshow_fakes.h slideshow/fake_video_player.h)
qb_add_test(tst_live_slides slideshow/tst_live_slides.cpp slideshow/slideshow_fakes.h slideshow/fake_video_player.h)
# The live view on real libmpv against an HLS stream made with ffmpeg.
qb_add_test(tst_live_stream_mpv slideshow/tst_live_stream_mpv.cpp)
target_link_libraries(tst_live_stream_mpv PRIVATE Qt6::HttpServer)
qb_add_test(tst_first_picture slideshow/tst_first_picture.cpp slideshow/slideshow_fakes.h)
