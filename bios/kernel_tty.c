/* TTY output: each character goes to the expansion-2 serial port's transmit
   register, as on the console, and into a 256-character ring in kernel RAM
   (OB_TTY_RING, OB_TTY_COUNT) where a debugger or a test can read it. */
#include <stdarg.h>

#include "kernel.h"

#define EXP2_TTY_DATA (*(volatile uint8_t *)0x1F802023)

int ob_putchar(int c) {
    /* The count never wraps at 256, only the ring index does: character 256 overwrites slot 0. */
    uint32_t n = OB_WORD(OB_TTY_COUNT);
    /* The serial port gets a carriage return before each newline; the ring and the count see the
       newline alone. */
    if (c == '\n') {
        EXP2_TTY_DATA = '\r';
    }
    EXP2_TTY_DATA = (uint8_t)c;
    *(volatile uint8_t *)(OB_TTY_RING + (n & 0xFF)) = (uint8_t)c;
    OB_WORD(OB_TTY_COUNT) = n + 1;
    return c;
}

int ob_puts(const char *s) {
    if (!s) s = "<NULL>";
    while (*s) ob_putchar(*s++);
    ob_putchar('\n');
    return 1;
}

/* Unsigned number in base 10 or 16 with a width and zero or space fill. */
static int put_number(uint32_t v, uint32_t base, int upper, int width, char fill, int negative) {
    /* Enough for any 32-bit value: ten digits in base 10, eight in base 16. */
    char digits[12];
    int n = 0, out = 0;
    /* Runs at least once, so 0 prints as one digit. Digits are stored lowest first and printed
       from the end. */
    do {
        uint32_t d = v % base;
        digits[n++] = (char)(d < 10 ? '0' + d : (upper ? 'A' : 'a') + d - 10);
        v /= base;
    } while (v);
    /* The sign counts toward the width, and goes before zeros but after spaces: -42 in width 5
       gives "-0042" or "  -42". */
    int len = n + negative;
    if (negative && fill == '0') {
        ob_putchar('-');
        ++out;
    }
    for (; len < width; ++len, ++out) ob_putchar(fill);
    if (negative && fill != '0') {
        ob_putchar('-');
        ++out;
    }
    while (n) {
        ob_putchar(digits[--n]);
        ++out;
    }
    return out;
}

/* %d %i %u %x %X %p %c %s %%, with '0', '-' ignored, width and 'l'. */
int ob_printf(const char *format, ...) {
    va_list args;
    va_start(args, format);
    int out = 0;
    for (const char *p = format; *p; ++p) {
        if (*p != '%') {
            ob_putchar(*p);
            ++out;
            continue;
        }
        ++p;
        char fill = ' ';
        int width = 0;
        /* The flag is only skipped, so output stays right-aligned. */
        if (*p == '-') ++p;
        if (*p == '0') {
            fill = '0';
            ++p;
        }
        while (*p >= '0' && *p <= '9') width = width * 10 + (*p++ - '0');
        while (*p == 'l' || *p == 'h') ++p;
        switch (*p) {
            case 'd':
            case 'i': {
                int v = va_arg(args, int);
                /* Negating as unsigned keeps the lowest int defined: 0x80000000 prints as
                   -2147483648. */
                out += put_number(v < 0 ? 0u - (uint32_t)v : (uint32_t)v, 10, 0, width, fill, v < 0);
                break;
            }
            case 'u': out += put_number(va_arg(args, uint32_t), 10, 0, width, fill, 0); break;
            case 'x': out += put_number(va_arg(args, uint32_t), 16, 0, width, fill, 0); break;
            case 'X': out += put_number(va_arg(args, uint32_t), 16, 1, width, fill, 0); break;
            /* Eight digits with leading zeros, whatever width the format gives. */
            case 'p': out += put_number(va_arg(args, uint32_t), 16, 0, 8, '0', 0); break;
            case 'c':
                ob_putchar(va_arg(args, int));
                ++out;
                break;
            case 's': {
                const char *s = va_arg(args, const char *);
                if (!s) s = "<NULL>";
                int len = ob_strlen(s);
                /* Strings are padded with spaces on the left even when '0' was given; a longer
                   string is not cut. */
                for (; len < width; ++len, ++out) ob_putchar(' ');
                while (*s) {
                    ob_putchar(*s++);
                    ++out;
                }
                break;
            }
            case '%':
                ob_putchar('%');
                ++out;
                break;
            /* The format ended right after '%': stepping back lets the loop's ++p land on the
               terminator instead of running past it. */
            case '\0': --p; break;
            default:
                /* An unknown conversion is printed as it stands and takes no argument. */
                ob_putchar('%');
                ob_putchar(*p);
                out += 2;
                break;
        }
    }
    va_end(args);
    return out;
}
