#include "CorvalinApi.h"
