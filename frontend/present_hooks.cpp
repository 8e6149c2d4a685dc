/*
 * Holds private copies of two callback tables; setting null restores a default table, and the
 * getters return references to the live copies.
 */
#include "frontend/present_hooks.h"

namespace {

PresentGlOps s_gl_ops;
PresentHooks s_hooks;

}  // namespace

void present_set_gl_ops(const PresentGlOps *ops) { s_gl_ops = ops ? *ops : PresentGlOps{}; }
const PresentGlOps &present_gl_ops() { return s_gl_ops; }
void present_set_hooks(const PresentHooks *hooks) { s_hooks = hooks ? *hooks : PresentHooks{}; }
const PresentHooks &present_hooks() { return s_hooks; }
