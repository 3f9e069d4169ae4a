#include "WriteRequests.h"
