# Tests of the slideshow session (qb_add_test lines).
