# Sources of the video and live slides, added to quillbeam_app: the handler of video slides, the
# live slides with their candidates and live views.
target_sources(quillbeam_app PRIVATE
    slideshow/players/live_candidates.cpp slideshow/players/live_candidates.h
    slideshow/players/live_slides.cpp slideshow/players/live_slides.h
    slideshow/players/live_view.cpp slideshow/players/live_view.h
    slideshow/players/mpv_live_view.cpp slideshow/players/mpv_live_view.h
    slideshow/players/owned_player.h
    slideshow/players/platform_live_view.cpp slideshow/players/platform_live_view.h
    slideshow/players/player_slides.h
    slideshow/players/video_slides.cpp slideshow/players/video_slides.h
)
