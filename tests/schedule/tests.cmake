# Tests of the schedule windows (qb_add_test lines).
qb_add_test(tst_schedule_windows schedule/tst_schedule_windows.cpp slideshow/schedule_world.h slideshow/slideshow_fakes.h)
