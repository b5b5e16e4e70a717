# Sources of the media cache and the download queue, added to quillbeam_app.
target_sources(quillbeam_app PRIVATE
    media/download_queue.cpp media/download_queue.h
    media/file_cache.cpp media/file_cache.h
    media/file_cache_error.h
    media/file_cache_index.cpp media/file_cache_index.h
    media/file_record.h
    media/file_service.cpp media/file_service.h
    media/native_path.h
    media/http_file_service.cpp media/http_file_service.h
    media/last_use_record.cpp media/last_use_record.h
    media/limited_http_client.cpp media/limited_http_client.h
    media/media_cache.cpp media/media_cache.h
    media/media_counters.h
    media/media_lookup.h
    media/stall_safe_file_service.cpp media/stall_safe_file_service.h
    media/store_move.cpp media/store_move.h
    media/store_trust.cpp media/store_trust.h
    media/volume_space.cpp media/volume_space.h
    media/work_slices.h
)
