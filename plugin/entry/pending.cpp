// Handlers whose selectors are not served yet: they answer as a selector without a case.
// Each one leaves this file when its feature is built; every one has.
#include "entry/handlers.h"
