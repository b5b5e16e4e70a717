# Sources of the slideshow session, added to quillbeam_app.
target_sources(quillbeam_app PRIVATE
    slideshow/ad_limits.cpp slideshow/ad_limits.h
    slideshow/ad_limit_counting.cpp slideshow/ad_limit_counting.h
    slideshow/app_restarter.h
    slideshow/bad_media_record.cpp slideshow/bad_media_record.h
    slideshow/image_slides.cpp slideshow/image_slides.h
    slideshow/media_file_remover.h
    slideshow/menu_handler.h
    slideshow/network_media_lookup.cpp slideshow/network_media_lookup.h
    slideshow/play_counting.h
    slideshow/screen_lifecycle.cpp slideshow/screen_lifecycle.h
    slideshow/screen_play_counting.cpp slideshow/screen_play_counting.h
    slideshow/screen_scope.cpp slideshow/screen_scope.h
    slideshow/slide_kind.cpp slideshow/slide_kind.h
    slideshow/slide_picture.h
    slideshow/slide_playlist.cpp slideshow/slide_playlist.h
    slideshow/slide_request.h
    slideshow/slide_sequencer.cpp slideshow/slide_sequencer.h
    slideshow/slide_stage.cpp slideshow/slide_stage.h
    slideshow/slideshow_controller.cpp slideshow/slideshow_controller.h
    slideshow/slideshow_hooks.h
    slideshow/slideshow_services.h
    slideshow/slideshow_session.cpp slideshow/slideshow_session.h
    slideshow/slideshow_watchdog.cpp slideshow/slideshow_watchdog.h
)
# The generated QML type registration includes the headers of QML types by file name.
target_include_directories(quillbeam_app PRIVATE
    ${CMAKE_CURRENT_SOURCE_DIR}/slideshow
)
