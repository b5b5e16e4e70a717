# Tests of the media cache (qb_add_test lines).
