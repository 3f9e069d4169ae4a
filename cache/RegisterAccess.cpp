#include "RegisterAccess.h"
