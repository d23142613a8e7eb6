#include "MediaTypeRules.h"
