# Sources of the media cache and the download queue, added to quillbeam_app.
target_sources(quillbeam_app PRIVATE
    media/media_lookup.h
)
