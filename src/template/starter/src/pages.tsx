import type { ComponentType } from "react";

import About from "./pages/About";
import Home from "./pages/Home";

export type PageEntry = {
  /** The address of the page, e.g. "/notes" or "/notes/:id". */
  path: string;
  /** The name in the navigation; a page without one (a detail page) is not listed there. */
  label?: string;
  component: ComponentType;
};

// Every screen of the app, in navigation order.
export const pages: PageEntry[] = [
  { path: "/", label: "홈", component: Home },
  { path: "/about", label: "소개", component: About },
];
