#include "platform_info.h"
