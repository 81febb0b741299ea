// Parts of the page that the first view does not draw are fetched when first drawn (or when
// preloaded), so the first view evaluates only its own code.
import { use, type ComponentType } from "react";

export interface LazyPart<P extends object> {
  /** Renders the part; suspends (to the nearest Suspense) only while its code is on its way. */
  Component: ComponentType<P>;
  /** Starts fetching the part's code; later calls share the first fetch. */
  preload: () => Promise<ComponentType<P>>;
  /** Whether the code is in, so that the part draws without suspending. */
  isLoaded: () => boolean;
}

const everyPart: LazyPart<never>[] = [];

/** Fetches every part defined so far (page tests draw them without waiting). */
export function preloadEveryPart(): Promise<unknown> {
  return Promise.all(everyPart.map((part) => part.preload()));
}

export function lazyPart<P extends object>(load: () => Promise<ComponentType<P>>): LazyPart<P> {
  let loaded: ComponentType<P> | undefined;
  let pending: Promise<ComponentType<P>> | undefined;
  const preload = () =>
    (pending ??= load().then(
      (component) => (loaded = component),
      (error: unknown) => {
        // A failed fetch is not kept: the next preload or draw tries again.
        pending = undefined;
        throw error;
      },
    ));
  // One component type before and after the code arrives, so nothing below it remounts;
  // `use` suspends only until the shared fetch settles.
  function Component(props: P) {
    const Part = loaded ?? use(preload());
    return <Part {...props} />;
  }
  const part = { Component, preload, isLoaded: () => loaded !== undefined };
  everyPart.push(part as unknown as LazyPart<never>);
  return part;
}
