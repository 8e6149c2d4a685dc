// The row kernels of sw_rows.h for one instruction set. sw_rows.cpp includes
// this file twice, inside a namespace of its own each time: once for SSE2 and
// once where the AVX2 target is in force. The including namespace defines
// `Isa`: W, the 16-bit lanes of the pixel write (kLanes of them) with their
// operations; I8 and F8, eight 32-bit integer and float lanes; and
// texels<Depth>(source, u, v), the eight texels at the lanes' coordinates.
// (No include guard: the second inclusion is meant.)

// ---- The pixel write ----

// The blend of colour c over destination d in one mode, each channel at its
// place in the word (bit 15 of either ignored, clear in the result): the
// integer steps of sw_blend_in_mode.
template <int Mode>
[[gnu::always_inline]] inline Isa::W blend_lanes(Isa::W d, Isa::W c) {
    using W = Isa::W;
    if constexpr (Mode == 0) {
        // (B + F) >> 1 = (B >> 1) + (F >> 1) + (B & F & 1), all three channels at once.
        const W halves = Isa::add16(Isa::and_(Isa::srli16<1>(d), Isa::set16(0x3DEF)),
                                    Isa::and_(Isa::srli16<1>(c), Isa::set16(0x3DEF)));
        return Isa::add16(halves, Isa::and_(Isa::and_(d, c), Isa::set16(0x0421)));
    } else {
        // F >> 2 of all three channels at once, each inside its channel's bits.
        const W f = Mode == 3 ? Isa::and_(Isa::srli16<2>(c), Isa::set16(0x1CE7)) : c;
        W out = Isa::zero();
        for (int ch = 0; ch < 3; ch++) {
            const W bits = Isa::set16(31 << (5 * ch));
            const W b = Isa::and_(d, bits), fc = Isa::and_(f, bits);
            if constexpr (Mode == 2) {
                out = Isa::or_(out, Isa::subs_u16(b, fc));  // max(B - F, 0)
            } else {
                const W s = Isa::add16(b, fc);  // at most 38 << 10: no carry out of 16 bits
                out = Isa::or_(out, Isa::sub16(s, Isa::subs_u16(s, bits)));  // min(B + F, 31)
            }
        }
        return out;
    }
}

// One vector of the pixel write: `lanes` all ones for the pixels that exist.
template <int Mode, bool Textured>
[[gnu::always_inline]] inline Isa::W write_lanes(Isa::W d, Isa::W c, Isa::W lanes, Isa::W check, Isa::W set,
                                                 Isa::W &wrote) {
    using W = Isa::W;
    W v;
    if constexpr (Mode >= 0) {
        const W b = blend_lanes<Mode>(d, c);
        if constexpr (Textured) {
            const W blends = Isa::srai16<15>(c);
            v = Isa::or_(Isa::and_(blends, b), Isa::andnot(blends, Isa::and_(c, Isa::set16(0x7FFF))));
        } else {
            v = b;
        }
    } else {
        v = Textured ? Isa::and_(c, Isa::set16(0x7FFF)) : c;
    }
    v = Isa::or_(v, set);
    const W writes = Isa::andnot(Isa::and_(Isa::srai16<15>(d), check), lanes);
    wrote = Isa::or_(wrote, writes);
    return Isa::or_(Isa::and_(writes, v), Isa::andnot(writes, d));
}

template <int Mode, bool Textured>
bool write_row(uint16_t *row, const uint16_t *colour, const uint16_t *opaque, int n, bool check_rule, bool set_rule) {
    using W = Isa::W;
    constexpr int kLanes = Isa::kLanes;
    const W check = Isa::set16(check_rule ? 0xFFFF : 0), set = Isa::set16(set_rule ? 0x8000 : 0);
    const W all = Isa::set16(0xFFFF);
    W wrote = Isa::zero();
    int i = 0;
    for (; i + kLanes <= n; i += kLanes) {
        const W lanes = Textured ? Isa::load(opaque + i) : all;
        Isa::store(row + i,
                   write_lanes<Mode, Textured>(Isa::load(row + i), Isa::load(colour + i), lanes, check, set, wrote));
    }
    if (i < n) {
        // The last m pixels: a row of at least one vector takes the vector
        // ending at its end, only its last m lanes written (the others, done
        // above, are stored back as they are now); a shorter row goes through
        // a copy. The buffers have room past n, so their vectors load whole.
        const int m = n - i;
        const int at = n >= kLanes ? n - kLanes : i;
        const W tail = Isa::lanes_from(n >= kLanes ? kLanes - m : 0, n >= kLanes ? kLanes : m);
        const W lanes = Textured ? Isa::and_(Isa::load(opaque + at), tail) : tail;
        if (n >= kLanes) {
            Isa::store(row + at, write_lanes<Mode, Textured>(Isa::load(row + at), Isa::load(colour + at), lanes, check,
                                                             set, wrote));
        } else {
            alignas(32) uint16_t d[kLanes];
            std::memcpy(d, row + i, sizeof(uint16_t) * size_t(m));
            Isa::store(d, write_lanes<Mode, Textured>(Isa::load(d), Isa::load(colour + i), lanes, check, set, wrote));
            std::memcpy(row + i, d, sizeof(uint16_t) * size_t(m));
        }
    }
    return Isa::any(wrote);
}

template <bool Textured>
SwRowWrite write_row_fn(int mode) {
    switch (mode) {
        case 0: return write_row<0, Textured>;
        case 1: return write_row<1, Textured>;
        case 2: return write_row<2, Textured>;
        case 3: return write_row<3, Textured>;
        default: return write_row<-1, Textured>;
    }
}

// ---- Texel colours ----

// The colours and opaque flags of eight texels, the channels multiplied by
// their factors over 16, at most 31 (sw_texel_colour and the shaded-textured
// pixel); every product fits 16 bits.
template <TexelColour Kind>
[[gnu::always_inline]] inline void texel_colours(__m128i t, const __m128i factor[3], uint16_t *colour,
                                                 uint16_t *opaque) {
    const __m128i top = _mm_set1_epi16(31);
    __m128i c;
    if constexpr (Kind == TexelColour::kRaw) {
        c = _mm_and_si128(t, _mm_set1_epi16(0x7FFF));
    } else {
        const __m128i c0 = _mm_min_epi16(_mm_srli_epi16(_mm_mullo_epi16(_mm_and_si128(t, top), factor[0]), 4), top);
        const __m128i c1 =
            _mm_min_epi16(_mm_srli_epi16(_mm_mullo_epi16(_mm_and_si128(_mm_srli_epi16(t, 5), top), factor[1]), 4), top);
        const __m128i c2 = _mm_min_epi16(
            _mm_srli_epi16(_mm_mullo_epi16(_mm_and_si128(_mm_srli_epi16(t, 10), top), factor[2]), 4), top);
        c = _mm_or_si128(_mm_or_si128(c0, _mm_slli_epi16(c1, 5)), _mm_slli_epi16(c2, 10));
    }
    // Bit 15 of the colour: the texel's, which asks for the blend.
    c = _mm_or_si128(c, _mm_and_si128(t, _mm_set1_epi16(short(0x8000))));
    _mm_storeu_si128(reinterpret_cast<__m128i *>(colour), c);
    const __m128i clear = _mm_cmpeq_epi16(t, _mm_setzero_si128());
    _mm_storeu_si128(reinterpret_cast<__m128i *>(opaque), _mm_xor_si128(clear, _mm_set1_epi16(-1)));
}

// The texture window applied to eight coordinates.
[[gnu::always_inline]] inline Isa::I8 window(Isa::I8 a, int keep, int set) {
    return Isa::or32(Isa::and32(a, Isa::iset(keep)), Isa::iset(set));
}

// The eight texels of a page of one depth at coordinates u, v (0..255), the
// texture window applied.
template <int Depth>
[[gnu::always_inline]] inline __m128i page_texels(const TexelSource &src, Isa::I8 u, Isa::I8 v) {
    const TexelPage &p = src.page;
    if (p.window) {
        u = window(u, p.u_keep, p.u_set);
        v = window(v, p.v_keep, p.v_set);
    }
    return Isa::texels<Depth>(src, u, v);
}

template <int Depth, TexelColour Kind>
void affine_texels(const TexelSource &src, const AffineTexels &a, int n, uint16_t *colour, uint16_t *opaque) {
    using I8 = Isa::I8;
    using F8 = Isa::F8;
    constexpr bool kShaded = Kind == TexelColour::kShaded || Kind == TexelColour::kShadedInRange;
    const F8 width = Isa::fset(a.width);
    const F8 u_left = Isa::fset(a.u_left), u_delta = Isa::fset(a.u_delta);
    const F8 v_left = Isa::fset(a.v_left), v_delta = Isa::fset(a.v_delta);
    F8 shade_left[3], shade_delta[3];
    __m128i factor[3];
    for (int ch = 0; ch < 3; ch++) {
        shade_left[ch] = Isa::fset(kShaded ? a.shade_left[ch] : 0.0f);
        shade_delta[ch] = Isa::fset(kShaded ? a.shade_delta[ch] : 0.0f);
        factor[ch] = _mm_set1_epi16(src.mod[ch]);
    }
    const I8 byte = Isa::iset(255), eight = Isa::iset(8);
    I8 offset = Isa::add32(Isa::iset(a.from), Isa::ramp());
    const __m128i zero = _mm_setzero_si128(), top = _mm_set1_epi16(31);
    for (int i = 0; i < n; i += 8) {
        const F8 tx = Isa::fdiv(Isa::to_float(offset), width);
        offset = Isa::add32(offset, eight);
        const I8 u = Isa::and32(Isa::trunc(Isa::fadd(u_left, Isa::fmul(tx, u_delta))), byte);
        const I8 v = Isa::and32(Isa::trunc(Isa::fadd(v_left, Isa::fmul(tx, v_delta))), byte);
        const __m128i t = page_texels<Depth>(src, u, v);
        if constexpr (kShaded) {
            for (int ch = 0; ch < 3; ch++) {
                // Saturating to 16 bits keeps the order, so the clamp to 0..31 after it is the same.
                factor[ch] = Isa::pack_s16(Isa::trunc(Isa::fadd(shade_left[ch], Isa::fmul(tx, shade_delta[ch]))));
                if constexpr (Kind == TexelColour::kShaded)
                    factor[ch] = _mm_min_epi16(_mm_max_epi16(factor[ch], zero), top);
            }
        }
        texel_colours<Kind == TexelColour::kRaw ? TexelColour::kRaw : TexelColour::kModulated>(t, factor, colour + i,
                                                                                               opaque + i);
    }
}

template <int Depth, TexelColour Kind>
void rect_texels(const TexelSource &src, const RectColumns &cols, int32_t *q_lanes, int32_t *rem_lanes, int tv, int n,
                 uint16_t *colour, uint16_t *opaque) {
    using I8 = Isa::I8;
    I8 q = Isa::load32(q_lanes), rem = Isa::load32(rem_lanes);
    const I8 q8 = Isa::iset(cols.q8), r8 = Isa::iset(cols.r8), dw = Isa::iset(cols.dw), last = Isa::iset(cols.dw - 1);
    const I8 u0 = Isa::iset(cols.u0), negate = Isa::iset(cols.sign < 0 ? -1 : 0), byte = Isa::iset(255);
    const I8 v = Isa::iset(tv);
    const __m128i factor[3] = {_mm_set1_epi16(src.mod[0]), _mm_set1_epi16(src.mod[1]), _mm_set1_epi16(src.mod[2])};
    for (int i = 0; i < n; i += 8) {
        // u0 ± q: q XOR -1 minus -1 is -q.
        const I8 u = Isa::and32(Isa::add32(u0, Isa::sub32(Isa::xor32(q, negate), negate)), byte);
        texel_colours<Kind>(page_texels<Depth>(src, u, v), factor, colour + i, opaque + i);
        q = Isa::add32(q, q8);
        rem = Isa::add32(rem, r8);
        const I8 over = Isa::cmpgt32(rem, last);  // a remainder reaching dw carries one
        rem = Isa::sub32(rem, Isa::and32(over, dw));
        q = Isa::sub32(q, over);
    }
    Isa::store32(q_lanes, q);
    Isa::store32(rem_lanes, rem);
}

template <int Depth>
TexelRowFns texel_row_fns_of(TexelColour colour) {
    switch (colour) {
        case TexelColour::kRaw: return {affine_texels<Depth, TexelColour::kRaw>, rect_texels<Depth, TexelColour::kRaw>};
        case TexelColour::kModulated:
            return {affine_texels<Depth, TexelColour::kModulated>, rect_texels<Depth, TexelColour::kModulated>};
        case TexelColour::kShaded: return {affine_texels<Depth, TexelColour::kShaded>, nullptr};
        default: return {affine_texels<Depth, TexelColour::kShadedInRange>, nullptr};
    }
}

inline TexelRowFns texel_row_fns(int depth, TexelColour colour) {
    switch (depth) {
        case 0: return texel_row_fns_of<0>(colour);
        case 1: return texel_row_fns_of<1>(colour);
        default: return texel_row_fns_of<2>(colour);
    }
}
