# Sources of the media cache, added to quillbeam_app.
target_sources(quillbeam_app PRIVATE
)
