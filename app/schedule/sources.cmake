# The schedule windows: the status answers of every screen from one plan per pairing code.
target_sources(quillbeam_app PRIVATE
    schedule/schedule_windows.cpp schedule/schedule_windows.h
    schedule/status_reading.cpp schedule/status_reading.h
)
