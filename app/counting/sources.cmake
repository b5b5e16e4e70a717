# Sources of the counter queue, added to quillbeam_app.
target_sources(quillbeam_app PRIVATE
    counting/counter_disk.h
    counting/counter_queue.cpp counting/counter_queue.h
    counting/counter_records.cpp counting/counter_records.h
    counting/counter_store.cpp counting/counter_store.h
    counting/durable_file.cpp counting/durable_file.h
    counting/file_counter_disk.cpp counting/file_counter_disk.h
)
