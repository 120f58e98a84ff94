/*
 * A function-local static gives one shared instance, even when first calls race.
 */
#include "app/Engine.h"

CBurnEngine& TheEngine() {
    static CBurnEngine engine;
    return engine;
}
