# The video players, added to quillbeam_app.
target_sources(quillbeam_app PRIVATE
    video/media_players.cpp video/media_players.h
    video/gl_video_picture.h video/gl_video_target.cpp video/gl_video_target.h
    video/mpv_handles.cpp video/mpv_handles.h
    video/mpv_options.cpp video/mpv_options.h
    video/mpv_player.cpp video/mpv_player.h
    video/mpv_renderer.cpp video/mpv_renderer.h
    video/picture_watch.cpp video/picture_watch.h
    video/qt_media_player.cpp video/qt_media_player.h
    video/video_frames.cpp video/video_frames.h
    video/video_player.cpp video/video_player.h
    video/video_surface.cpp video/video_surface.h
)
target_include_directories(quillbeam_app PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/video)
find_package(PkgConfig REQUIRED)
pkg_check_modules(MPV REQUIRED IMPORTED_TARGET mpv)
if(CMAKE_SYSTEM_NAME STREQUAL "Linux")
    # libmpv is opened at the first video, not at start-up (video/mpv_library.cpp): only its headers
    # are used at build time.
    target_sources(quillbeam_app PRIVATE video/mpv_library.cpp)
    target_include_directories(quillbeam_app PUBLIC ${MPV_INCLUDE_DIRS})
    target_compile_options(quillbeam_app PUBLIC ${MPV_CFLAGS_OTHER})
    target_link_libraries(quillbeam_app PUBLIC Qt6::Multimedia ${CMAKE_DL_LIBS})
else()
    target_link_libraries(quillbeam_app PUBLIC Qt6::Multimedia PkgConfig::MPV)
endif()
