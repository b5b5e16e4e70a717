#include "player_settings.h"
