# Tests of a slideshow screen's playlist upkeep (qb_add_test lines).
qb_add_test(tst_playlist_fetch slideshow/upkeep/tst_playlist_fetch.cpp)
# The playlist upkeep of a screen against a scripted dashboard.
qb_add_test(tst_playlist_refresh slideshow/upkeep/tst_playlist_refresh.cpp slideshow/schedule_world.h slideshow/slideshow_fakes.h)
qb_add_test(tst_scheduled_playlists slideshow/upkeep/tst_scheduled_playlists.cpp slideshow/schedule_world.h slideshow/slideshow_fakes.h)
# The log lines the upkeep promises, in one table.
qb_add_test(tst_upkeep_lines slideshow/upkeep/tst_upkeep_lines.cpp slideshow/schedule_world.h slideshow/slideshow_fakes.h)
