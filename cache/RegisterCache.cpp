#include "RegisterCache.h"
