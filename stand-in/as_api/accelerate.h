#pragma once
// The vector routines the driver uses, as plain loops. Strides of the interleaved (DSPComplex)
// side count floats; the split side's count elements.

#include <cstddef>

using vDSP_Stride = long;
using vDSP_Length = unsigned long;

struct DSPComplex {
  float real;
  float imag;
};
struct DSPSplitComplex {
  float* realp;
  float* imagp;
};

inline void cblas_sscal(int n, float alpha, float* x, int inc) {
  for (int i = 0; i < n; ++i) x[long(i) * inc] *= alpha;
}

// Split -> interleaved.
inline void vDSP_ztoc(const DSPSplitComplex* z, vDSP_Stride iz, DSPComplex* c, vDSP_Stride ic, vDSP_Length n) {
  float* out = reinterpret_cast<float*>(c);
  for (vDSP_Length i = 0; i < n; ++i) {
    out[i * ic] = z->realp[i * iz];
    out[i * ic + 1] = z->imagp[i * iz];
  }
}

// Interleaved -> split.
inline void vDSP_ctoz(const DSPComplex* c, vDSP_Stride ic, const DSPSplitComplex* z, vDSP_Stride iz, vDSP_Length n) {
  const float* in = reinterpret_cast<const float*>(c);
  for (vDSP_Length i = 0; i < n; ++i) {
    z->realp[i * iz] = in[i * ic];
    z->imagp[i * iz] = in[i * ic + 1];
  }
}

inline void vDSP_vadd(const float* a, vDSP_Stride ia, const float* b, vDSP_Stride ib, float* c, vDSP_Stride icc,
                      vDSP_Length n) {
  for (vDSP_Length i = 0; i < n; ++i) c[i * icc] = a[i * ia] + b[i * ib];
}
