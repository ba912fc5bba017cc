import montserratRegular from '@expo-google-fonts/montserrat/400Regular/Montserrat_400Regular.ttf';
import montserratLight from '@expo-google-fonts/montserrat/300Light/Montserrat_300Light.ttf';
import robotoMonoLight from '@expo-google-fonts/roboto-mono/300Light/RobotoMono_300Light.ttf';

const faces = [
    { family: 'Montserrat', weight: 'normal', url: montserratRegular },
    { family: 'Montserrat', weight: '300', url: montserratLight },
    { family: 'Roboto Mono', weight: '300', url: robotoMonoLight },
];

export function registerFonts() {
    for (const face of faces) {
        const style = document.createElement('style');
        style.textContent =
            `@font-face { font-family: "${face.family}"; src: url(${face.url}) format('truetype'); ` +
            `font-weight: ${face.weight}; font-style: normal; }`;
        document.head.appendChild(style);
    }
}
