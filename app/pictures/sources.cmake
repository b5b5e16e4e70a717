# Slide pictures, process-wide: the decoder, the decoded-picture cache, the decode width and the
# loader in front of the network, added to quillbeam_app.
target_sources(quillbeam_app PRIVATE
    pictures/decode_width.cpp pictures/decode_width.h
    pictures/decoded_image_cache.cpp pictures/decoded_image_cache.h
    pictures/image_decoder.h
    pictures/slide_image_loader.cpp pictures/slide_image_loader.h
    pictures/threaded_image_decoder.cpp pictures/threaded_image_decoder.h
)
