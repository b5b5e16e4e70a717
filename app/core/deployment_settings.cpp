#include "deployment_settings.h"
