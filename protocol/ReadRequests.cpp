#include "ReadRequests.h"
