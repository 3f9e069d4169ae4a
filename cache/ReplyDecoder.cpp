#include "ReplyDecoder.h"
