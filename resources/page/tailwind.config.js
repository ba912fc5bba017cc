/** @type {import('tailwindcss').Config} */
export default {
    content: ['./index.html', './src/**/*.{svelte,js}'],
    theme: {
        extend: {
            colors: {
                valueLabel: 'rgb(226 223 229)',
                amountKnob: 'rgb(35 35 35)',
                idle: 'rgb(48 46 51)',
                disabled: 'rgb(147 144 153)',
                hover: 'rgb(83 80 89)',
                powerOn: 'rgb(216 0 0)',
                powerOnHover: 'rgb(234 102 102)',
            },
            fontFamily: {
                montserrat: ['Montserrat', 'sans-serif'],
                mono: ['Roboto Mono', 'monospace'],
            },
        },
    },
    // Plain rgb() colours: opacity is given per use with the /NN modifier.
    corePlugins: {
        textOpacity: false,
        backgroundOpacity: false,
        borderOpacity: false,
        divideOpacity: false,
        placeholderOpacity: false,
        ringOpacity: false,
    },
    plugins: [],
};
