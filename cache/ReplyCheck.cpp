#include "ReplyCheck.h"
