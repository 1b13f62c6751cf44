// Loops over the contiguous slices of value pins, for the evaluate routines
// of value nodes: one call per input column, the per-slice operation inlined.
//
// Inputs are read through their arrays (TKBasicValuePin::ReadData and
// ReadCount) and wrap modulo their own slice count N; outputs are written in
// place. Every loop covers the slices From..To of the output and does nothing
// when an input has no slices (N <= 0).
//
//     const double* a = In->ReadData();
//     ApplyColumn(Out->WriteData(), a, In->ReadCount(), From, To,
//                 [](double x) { return x >= 0.5 ? 0.0 : 1.0; });
#pragma once

#include <cstdint>

namespace zarn {

// Out[i] := Op(In[i mod N]).
template <typename TOp>
inline void ApplyColumn(double* Out, const double* In, std::int32_t N, std::int32_t From, std::int32_t To, TOp Op) {
    if (N <= 0) return;
    if (N > To) {
        for (std::int32_t i = From; i <= To; ++i) Out[i] = Op(In[i]);
        return;
    }
    std::int32_t j = From % N;
    for (std::int32_t i = From; i <= To; ++i) {
        Out[i] = Op(In[j]);
        if (++j == N) j = 0;
    }
}

// Out[i] := Op(Out[i], In[i mod N]).
template <typename TOp>
inline void CombineColumn(double* Out, const double* In, std::int32_t N, std::int32_t From, std::int32_t To,
                          TOp Op) {
    if (N <= 0) return;
    if (N > To) {
        for (std::int32_t i = From; i <= To; ++i) Out[i] = Op(Out[i], In[i]);
    } else if (N == 1) {
        const double b = In[0];
        for (std::int32_t i = From; i <= To; ++i) Out[i] = Op(Out[i], b);
    } else {
        std::int32_t j = From % N;
        for (std::int32_t i = From; i <= To; ++i) {
            Out[i] = Op(Out[i], In[j]);
            if (++j == N) j = 0;
        }
    }
}

// Out[i] := Op(A[i mod NA], B[i mod NB]): the first two columns of a
// reduction in one pass over the slices.
template <typename TOp>
inline void BinaryColumns(double* Out, const double* A, std::int32_t NA, const double* B, std::int32_t NB,
                          std::int32_t From, std::int32_t To, TOp Op) {
    if (NA <= 0 || NB <= 0) return;
    if (NA > To && NB > To) {
        for (std::int32_t i = From; i <= To; ++i) Out[i] = Op(A[i], B[i]);
    } else if (NA > To && NB == 1) {
        const double b = B[0];
        for (std::int32_t i = From; i <= To; ++i) Out[i] = Op(A[i], b);
    } else if (NA == 1 && NB > To) {
        const double a = A[0];
        for (std::int32_t i = From; i <= To; ++i) Out[i] = Op(a, B[i]);
    } else {
        std::int32_t ja = From % NA;
        std::int32_t jb = From % NB;
        for (std::int32_t i = From; i <= To; ++i) {
            Out[i] = Op(A[ja], B[jb]);
            if (++ja == NA) ja = 0;
            if (++jb == NB) jb = 0;
        }
    }
}

// Out[i] := Op(Out[i], A[i mod NA], B[i mod NB]).
template <typename TOp>
inline void CombineColumns(double* Out, const double* A, std::int32_t NA, const double* B, std::int32_t NB,
                           std::int32_t From, std::int32_t To, TOp Op) {
    if (NA <= 0 || NB <= 0) return;
    if (NA > To && NB > To) {
        for (std::int32_t i = From; i <= To; ++i) Out[i] = Op(Out[i], A[i], B[i]);
        return;
    }
    std::int32_t ja = From % NA;
    std::int32_t jb = From % NB;
    for (std::int32_t i = From; i <= To; ++i) {
        Out[i] = Op(Out[i], A[ja], B[jb]);
        if (++ja == NA) ja = 0;
        if (++jb == NB) jb = 0;
    }
}

}  // namespace zarn
