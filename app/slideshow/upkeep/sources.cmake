# Sources of a slideshow screen's playlist upkeep (refresh, schedule windows, status check), added
# to quillbeam_app.
target_sources(quillbeam_app PRIVATE
    slideshow/upkeep/bad_reply_note.h
    slideshow/upkeep/playlist_services.h
    slideshow/upkeep/schedule_state.cpp slideshow/upkeep/schedule_state.h
    slideshow/upkeep/schedule_events.cpp slideshow/upkeep/schedule_events.h
    slideshow/upkeep/playlist_fetch.cpp slideshow/upkeep/playlist_fetch.h
    slideshow/upkeep/upkeep_part.cpp slideshow/upkeep/upkeep_part.h
    slideshow/upkeep/playlist_refresh.cpp slideshow/upkeep/playlist_refresh.h
    slideshow/upkeep/schedule_switch.cpp slideshow/upkeep/schedule_switch.h
    slideshow/upkeep/status_check.cpp slideshow/upkeep/status_check.h
    slideshow/upkeep/screen_playlist_services.cpp slideshow/upkeep/screen_playlist_services.h
)
