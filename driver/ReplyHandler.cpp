#include "CorvalinDriver.h"
