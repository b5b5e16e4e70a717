#include "print_hook.h"
