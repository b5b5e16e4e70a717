# Tests of the stand-by screen and the way out of and back into the slideshow.
qb_add_test(tst_standby_screen standby/tst_standby_screen.cpp slideshow/slideshow_fakes.h
    pairing/pairing_fakes.h pairing/fake_diagnosis_probes.h)
