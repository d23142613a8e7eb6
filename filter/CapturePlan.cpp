#include "CapturePlan.h"
