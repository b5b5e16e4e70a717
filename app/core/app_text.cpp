#include "app_text.h"
