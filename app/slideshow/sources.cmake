# Sources of the slideshow session, added to quillbeam_app.
target_sources(quillbeam_app PRIVATE
)
