# Tests of the slideshow session (qb_add_test lines).
qb_add_test(tst_slide_sequencer slideshow/tst_slide_sequencer.cpp slideshow/slideshow_fakes.h)
qb_add_test(tst_bad_media slideshow/tst_bad_media.cpp slideshow/slideshow_fakes.h)
qb_add_test(tst_slideshow_watchdog slideshow/tst_slideshow_watchdog.cpp slideshow/slideshow_fakes.h)
qb_add_test(tst_slideshow_screen slideshow/tst_slideshow_screen.cpp slideshow/slideshow_fakes.h)
# The proof of play of the screens, with the real tracker and upload over an in-memory queue.
qb_add_test(tst_play_counting slideshow/tst_play_counting.cpp slideshow/slideshow_fakes.h slideshow/schedule_world.h
    counting/counting_world.h)
target_link_libraries(tst_slideshow_screen PRIVATE quillbeam_appplugin)
# The slideshow against the real reference service, over loopback.
qb_add_test(tst_slideshow_service slideshow/tst_slideshow_service.cpp slideshow/service_player.h
    slideshow/slideshow_fakes.h)
target_link_libraries(tst_slideshow_service PRIVATE quillbeam_service_testsupport)
# Proof of play against the real reference service, over loopback.
qb_add_test(tst_counting_service slideshow/tst_counting_service.cpp slideshow/service_player.h
    slideshow/slideshow_fakes.h)
target_link_libraries(tst_counting_service PRIVATE quillbeam_service_testsupport)
qb_add_test(tst_slide_stage slideshow/tst_slide_stage.cpp)
qb_add_test(tst_first_picture slideshow/tst_first_picture.cpp slideshow/slideshow_fakes.h)
