#include "task_probe.h"
