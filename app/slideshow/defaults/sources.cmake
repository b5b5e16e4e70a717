# Sources of the stand-ins a screen uses when a factory of the composition root is empty, added to
# quillbeam_app.
target_sources(quillbeam_app PRIVATE
    slideshow/defaults/logging_app_restarter.cpp slideshow/defaults/logging_app_restarter.h
    slideshow/defaults/logging_menu_handler.cpp slideshow/defaults/logging_menu_handler.h
    slideshow/defaults/no_player_slides.cpp slideshow/defaults/no_player_slides.h
)
