# Play tracking and the upload of play counts: records, the process-wide upload and its back-off,
# schedule events.
target_sources(quillbeam_app PRIVATE
    counting/counter_batch.cpp counting/counter_batch.h
    counting/counter_batches.h
    counting/counter_upload.cpp counting/counter_upload.h
    counting/play_records.cpp counting/play_records.h
    counting/play_tracker.cpp counting/play_tracker.h
)
