#include "BitmapLayout.h"
