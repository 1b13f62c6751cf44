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
//
// Where the output's slices share no memory with an input's and no input
// wraps, the loops run over __restrict pointers, four slices a step: g++ -O2
// vectorises such a body (its cost model vectorises no loop whose count is
// unknown) where the operation allows it (Max, Min, comparisons). Every slice
// still gets the same operation on the same operands, so the results are the
// same bits as the general loop's.
#pragma once

#include <cstdint>

namespace zarn {

namespace detail {

// Whether slices From..To (From <= To) of A and of B share no byte.
inline bool SlicesApart(const double* A, const double* B, std::int32_t From, std::int32_t To) {
    const auto a = reinterpret_cast<std::uintptr_t>(A + From);
    const auto b = reinterpret_cast<std::uintptr_t>(B + From);
    const auto bytes = static_cast<std::uintptr_t>(std::int64_t{To} - From + 1) * sizeof(double);
    return a + bytes <= b || b + bytes <= a;
}

// The loops below take four slices a step, then the rest one by one.

// Out[i] := Op(In[i]).
template <typename TOp>
inline void MapApart(double* __restrict Out, const double* __restrict In, std::int32_t From, std::int32_t To,
                     TOp Op) {
    std::int64_t i = From;
    for (; i + 3 <= To; i += 4) {
        Out[i] = Op(In[i]);
        Out[i + 1] = Op(In[i + 1]);
        Out[i + 2] = Op(In[i + 2]);
        Out[i + 3] = Op(In[i + 3]);
    }
    for (; i <= To; ++i) Out[i] = Op(In[i]);
}

// Out[i] := Op(Out[i]).
template <typename TOp>
inline void UpdateEach(double* Out, std::int32_t From, std::int32_t To, TOp Op) {
    std::int64_t i = From;
    for (; i + 3 <= To; i += 4) {
        Out[i] = Op(Out[i]);
        Out[i + 1] = Op(Out[i + 1]);
        Out[i + 2] = Op(Out[i + 2]);
        Out[i + 3] = Op(Out[i + 3]);
    }
    for (; i <= To; ++i) Out[i] = Op(Out[i]);
}

// Out[i] := Op(Out[i], In[i]).
template <typename TOp>
inline void UpdateApart(double* __restrict Out, const double* __restrict In, std::int32_t From, std::int32_t To,
                        TOp Op) {
    std::int64_t i = From;
    for (; i + 3 <= To; i += 4) {
        Out[i] = Op(Out[i], In[i]);
        Out[i + 1] = Op(Out[i + 1], In[i + 1]);
        Out[i + 2] = Op(Out[i + 2], In[i + 2]);
        Out[i + 3] = Op(Out[i + 3], In[i + 3]);
    }
    for (; i <= To; ++i) Out[i] = Op(Out[i], In[i]);
}

// Out[i] := Op(A[i], B[i]).
template <typename TOp>
inline void ZipApart(double* __restrict Out, const double* __restrict A, const double* __restrict B,
                     std::int32_t From, std::int32_t To, TOp Op) {
    std::int64_t i = From;
    for (; i + 3 <= To; i += 4) {
        Out[i] = Op(A[i], B[i]);
        Out[i + 1] = Op(A[i + 1], B[i + 1]);
        Out[i + 2] = Op(A[i + 2], B[i + 2]);
        Out[i + 3] = Op(A[i + 3], B[i + 3]);
    }
    for (; i <= To; ++i) Out[i] = Op(A[i], B[i]);
}

}  // namespace detail

// Out[i] := Op(In[i mod N]).
template <typename TOp>
inline void ApplyColumn(double* Out, const double* In, std::int32_t N, std::int32_t From, std::int32_t To, TOp Op) {
    if (N <= 0) return;
    if (N > To) {
        if (From <= To && detail::SlicesApart(Out, In, From, To)) {
            detail::MapApart(Out, In, From, To, Op);
            return;
        }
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
        if (From <= To && detail::SlicesApart(Out, In, From, To)) {
            detail::UpdateApart(Out, In, From, To, Op);
            return;
        }
        for (std::int32_t i = From; i <= To; ++i) Out[i] = Op(Out[i], In[i]);
    } else if (N == 1) {
        const double b = In[0];
        detail::UpdateEach(Out, From, To, [&](double X) { return Op(X, b); });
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
        if (From <= To && detail::SlicesApart(Out, A, From, To) && detail::SlicesApart(Out, B, From, To)) {
            detail::ZipApart(Out, A, B, From, To, Op);
            return;
        }
        for (std::int32_t i = From; i <= To; ++i) Out[i] = Op(A[i], B[i]);
    } else if (NA > To && NB == 1) {
        const double b = B[0];
        if (From <= To && detail::SlicesApart(Out, A, From, To)) {
            detail::MapApart(Out, A, From, To, [&](double X) { return Op(X, b); });
            return;
        }
        for (std::int32_t i = From; i <= To; ++i) Out[i] = Op(A[i], b);
    } else if (NA == 1 && NB > To) {
        const double a = A[0];
        if (From <= To && detail::SlicesApart(Out, B, From, To)) {
            detail::MapApart(Out, B, From, To, [&](double Y) { return Op(a, Y); });
            return;
        }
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
