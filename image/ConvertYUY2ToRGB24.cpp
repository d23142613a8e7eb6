#include "ConvertYUY2ToRGB24.h"
