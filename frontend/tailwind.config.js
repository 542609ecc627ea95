/** @type {import('tailwindcss').Config} */
// The page's design scales: ink (greys for text and dark buttons), moss (the green
// accent) and paper (warm off-whites and borders). Every ink from 400 up reads at 4.5:1 or
// more on white and on the paper tones a text sits on (ink-400 on paper-150: 4.6:1). The dark theme is on while the root
// element carries the class "dark" or data-theme="dark", never by the system's setting
// alone: the page stores its own choice.
export default {
  content: ['./index.html', './src/**/*.{ts,tsx}', '!./src/**/*.test.{ts,tsx}'],
  darkMode: ['variant', ['&:where(.dark, .dark *)', '&:where([data-theme="dark"], [data-theme="dark"] *)']],
  theme: {
    extend: {
      colors: {
        ink: {
          300: '#c4c8cf',
          400: '#636a77',
          500: '#5b6270',
          600: '#4b5563',
          700: '#374151',
          800: '#1f2937',
          900: '#18202e',
          950: '#111827',
        },
        // Emerald text at 600 on paper reads below 4.5:1; its 600 is the darker shade.
        emerald: { 600: '#047857' },
        moss: {
          50: '#ecfdf5',
          100: '#d1fae5',
          200: '#a7f3d0',
          300: '#6ee7b7',
          400: '#34d399',
          500: '#10b981',
          600: '#047857',
          700: '#036c4e',
          800: '#065f46',
        },
        paper: {
          50: '#fffefb',
          100: '#f7f4ee',
          150: '#f0ece4',
          200: '#e5dfd4',
          300: '#d6cdbf',
        },
      },
      boxShadow: {
        soft: 'var(--shadow-subtle)',
        floating: 'var(--shadow-floating)',
      },
      fontFamily: {
        sans: ['Avenir Next', 'SF Pro Text', 'Inter', 'ui-sans-serif', 'system-ui', '-apple-system', 'BlinkMacSystemFont', 'Segoe UI', 'Noto Sans CJK SC', 'sans-serif'],
        mono: ['ui-monospace', 'SFMono-Regular', 'Menlo', 'Monaco', 'Consolas', 'Liberation Mono', 'Courier New', 'monospace'],
      },
      keyframes: {
        'fade-in': { from: { opacity: '0' }, to: { opacity: '1' } },
        'fade-out': { from: { opacity: '1' }, to: { opacity: '0' } },
        'scale-in': { from: { opacity: '0', transform: 'scale(.95)' }, to: { opacity: '1', transform: 'scale(1)' } },
        'slide-in-right': { from: { opacity: '0', transform: 'translateX(24px)' }, to: { opacity: '1', transform: 'translateX(0)' } },
        'slide-out-right': { from: { opacity: '1', transform: 'translateX(0)' }, to: { opacity: '0', transform: 'translateX(24px)' } },
        'slide-up': { from: { opacity: '0', transform: 'translateY(12px)' }, to: { opacity: '1', transform: 'translateY(0)' } },
      },
      animation: {
        'fade-in': 'fade-in .2s ease-out',
        'fade-out': 'fade-out .15s ease-in forwards',
        'scale-in': 'scale-in .2s ease-out',
        'slide-in-right': 'slide-in-right .25s ease-out',
        'slide-out-right': 'slide-out-right .15s ease-in forwards',
        'slide-up': 'slide-up .3s ease-out',
        spin: 'spin 1s linear infinite',
        pulse: 'pulse 2s cubic-bezier(.4,0,.6,1) infinite',
      },
    },
  },
  plugins: [],
};
