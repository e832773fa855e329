import type { ReactNode } from "react";

import { cn } from "@/lib/utils";

const widths = {
  narrow: "max-w-2xl",
  default: "max-w-4xl",
  wide: "max-w-6xl",
};

type PageProps = {
  /** The page's one heading (h1). */
  title: ReactNode;
  description?: ReactNode;
  /** Buttons shown beside the title. */
  actions?: ReactNode;
  /** narrow for forms and reading, default for most screens, wide for tables and dashboards. */
  width?: keyof typeof widths;
  className?: string;
  children?: ReactNode;
};

// The frame of one screen: every page is a Page.
export function Page({ title, description, actions, width = "default", className, children }: PageProps) {
  return (
    <main className={cn("mx-auto flex w-full flex-col gap-8 px-4 py-6 sm:py-8", widths[width], className)}>
      <div className="flex flex-wrap items-start justify-between gap-4">
        <div className="flex min-w-0 flex-col gap-2">
          <h1 className="text-2xl font-semibold tracking-tight">{title}</h1>
          {description && <p className="text-muted-foreground">{description}</p>}
        </div>
        {actions && <div className="flex flex-wrap items-center gap-2">{actions}</div>}
      </div>
      {children}
    </main>
  );
}

type SectionProps = {
  title?: ReactNode;
  description?: ReactNode;
  actions?: ReactNode;
  className?: string;
  children?: ReactNode;
};

// One block of a page, with an optional heading (h2).
export function Section({ title, description, actions, className, children }: SectionProps) {
  return (
    <section className={cn("flex flex-col gap-4", className)}>
      {(title || actions) && (
        <div className="flex flex-wrap items-end justify-between gap-2">
          <div className="flex min-w-0 flex-col gap-1">
            {title && <h2 className="text-lg font-semibold">{title}</h2>}
            {description && <p className="text-sm text-muted-foreground">{description}</p>}
          </div>
          {actions && <div className="flex flex-wrap items-center gap-2">{actions}</div>}
        </div>
      )}
      {children}
    </section>
  );
}
