// Orvane keeps this file up to date: do not edit it.
//
// Takes the picture of the app's gallery card: the top of the page as a
// 16:10 JPEG, at most 1280 pixels wide. The preview asks for it through the
// dev server's page reporter.
import { domToJpeg } from "modern-screenshot";

function pageBackground(): string {
  const colour = document.body ? getComputedStyle(document.body).backgroundColor : "";
  const transparent = !colour || colour === "transparent" || /^rgba\(.*,\s*0\)$/.test(colour);
  return transparent ? "#ffffff" : colour;
}

export async function capture(): Promise<string> {
  const width = Math.max(360, window.innerWidth);
  const height = Math.round((width * 10) / 16);
  const scale = Math.min(2, 1280 / width);
  return domToJpeg(document.body, {
    width,
    height,
    scale,
    quality: 0.85,
    backgroundColor: pageBackground(),
  });
}
