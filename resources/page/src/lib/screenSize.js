export const ScreenSize = Object.freeze({ SMALL: 'small', MID: 'mid', BIG: 'big' });

export const DESIGN_WIDTH = 372;
export const DESIGN_HEIGHT = 600;

export const windowSizes = Object.freeze({
    [ScreenSize.SMALL]: Object.freeze({ width: 460, height: 424 }),
    [ScreenSize.MID]: Object.freeze({ width: 690, height: 636 }),
    [ScreenSize.BIG]: Object.freeze({ width: 920, height: 848 }),
});

export function sizeForWidth(width) {
    const rounded = Math.round(width);
    return Object.values(ScreenSize).find((size) => windowSizes[size].width === rounded);
}

// One value per size, picked by the current size.
export function perSize(screenSize, small, mid, big) {
    if (screenSize === ScreenSize.BIG) return big;
    if (screenSize === ScreenSize.MID) return mid;
    return small;
}

// A placed box in CSS pixels from design units.
export function placed(left, top, width, height, widthRatio, heightRatio) {
    return `left:${left * widthRatio}px;top:${top * heightRatio}px;width:${width * widthRatio}px;height:${height * heightRatio}px;`;
}
