# Tests of the slide pictures: decode width, decoded-picture cache, decoder and loader.
qb_add_test(tst_slide_images pictures/tst_slide_images.cpp slideshow/slideshow_fakes.h)
