# The stand-by screen's controller, added to quillbeam_app.
target_sources(quillbeam_app PRIVATE
    standby/standby_controller.cpp standby/standby_controller.h
)
# The generated QML type registration includes the headers of QML types by file name.
target_include_directories(quillbeam_app PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/standby)
