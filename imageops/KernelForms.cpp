#include "imageops/KernelForms.h"

namespace mivrel {

const KernelForm& PortableKernels() {
  static const KernelForm form{"portable", SepiaRowPortable, EmbossRowPortable, TurnPortable};
  return form;
}

const KernelForm* Avx2Kernels() {
#if MIVREL_HAS_AVX2_FORM
  static const KernelForm form{"avx2", SepiaRowAvx2, EmbossRowAvx2, TurnAvx2};
  static const bool machine_has_it = __builtin_cpu_supports("avx2");
  return machine_has_it ? &form : nullptr;
#else
  return nullptr;
#endif
}

const KernelForm& ChosenKernels() {
  static const KernelForm& chosen = Avx2Kernels() != nullptr ? *Avx2Kernels() : PortableKernels();
  return chosen;
}

}  // namespace mivrel
