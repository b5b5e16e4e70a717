# Sources of the slideshow session, added to quillbeam_app.
target_sources(quillbeam_app PRIVATE
    slideshow/ad_limits.cpp slideshow/ad_limits.h
    slideshow/ad_play_counting.cpp slideshow/ad_play_counting.h
    slideshow/app_restarter.h
    slideshow/bad_media_record.cpp slideshow/bad_media_record.h
    slideshow/black_player_slides.cpp slideshow/black_player_slides.h
    slideshow/decode_width.cpp slideshow/decode_width.h
    slideshow/decoded_image_cache.cpp slideshow/decoded_image_cache.h
    slideshow/image_decoder.h
    slideshow/image_slides.cpp slideshow/image_slides.h
    slideshow/live_candidates.cpp slideshow/live_candidates.h
    slideshow/live_slides.cpp slideshow/live_slides.h
    slideshow/live_stream_screen.cpp slideshow/live_stream_screen.h
    slideshow/live_stream_screen2.cpp slideshow/live_stream_screen2.h
    slideshow/live_view.cpp slideshow/live_view.h
    slideshow/logging_app_restarter.cpp slideshow/logging_app_restarter.h
    slideshow/logging_menu_handler.cpp slideshow/logging_menu_handler.h
    slideshow/media_file_remover.h
    slideshow/menu_handler.h
    slideshow/network_media_lookup.cpp slideshow/network_media_lookup.h
    slideshow/play_counting.h
    slideshow/player_slides.h
    slideshow/screen_lifecycle.cpp slideshow/screen_lifecycle.h
    slideshow/screen_scope.cpp slideshow/screen_scope.h
    slideshow/slide_image_loader.cpp slideshow/slide_image_loader.h
    slideshow/slide_kind.cpp slideshow/slide_kind.h
    slideshow/slide_playlist.cpp slideshow/slide_playlist.h
    slideshow/slide_sequencer.cpp slideshow/slide_sequencer.h
    slideshow/slide_stage.cpp slideshow/slide_stage.h
    slideshow/slideshow_controller.cpp slideshow/slideshow_controller.h
    slideshow/slideshow_hooks.h
    slideshow/slideshow_services.h
    slideshow/slideshow_session.cpp slideshow/slideshow_session.h
    slideshow/slideshow_watchdog.cpp slideshow/slideshow_watchdog.h
    slideshow/threaded_image_decoder.cpp slideshow/threaded_image_decoder.h
    slideshow/video_slides.cpp slideshow/video_slides.h
    # The stand-by screen's controller.
    brand/standby_controller.cpp brand/standby_controller.h
)
# The generated QML type registration includes the headers of QML types by file name.
target_include_directories(quillbeam_app PRIVATE
    ${CMAKE_CURRENT_SOURCE_DIR}/slideshow
    ${CMAKE_CURRENT_SOURCE_DIR}/brand
)
