// @vitest-environment jsdom
import { act, cleanup, render, screen } from "@testing-library/react";
import { Suspense, useEffect } from "react";
import { afterEach, describe, expect, it, vi } from "vitest";
import { lazyPart } from "./lazy-part";

afterEach(cleanup);

function deferred<T>() {
  let resolve!: (value: T) => void;
  let reject!: (error: unknown) => void;
  const promise = new Promise<T>((res, rej) => {
    resolve = res;
    reject = rej;
  });
  return { promise, resolve, reject };
}

describe("lazyPart", () => {
  it("shows the fallback until the code arrives, then the part, fetching once", async () => {
    const code = deferred<(p: { name: string }) => React.ReactNode>();
    const load = vi.fn(() => code.promise);
    const part = lazyPart(load);
    // Drawn as the page draws it: the suspended part is retried when its code arrives.
    await act(async () =>
      render(
        <Suspense fallback={<span>waiting</span>}>
          <part.Component name="a" />
          <part.Component name="b" />
        </Suspense>,
      ),
    );
    expect(screen.getByText("waiting")).toBeTruthy();
    await act(async () => code.resolve(({ name }) => <span>part {name}</span>));
    // React shows revealed content no sooner than its reveal throttle allows.
    expect(await screen.findByText("part a")).toBeTruthy();
    expect(screen.getByText("part b")).toBeTruthy();
    expect(load).toHaveBeenCalledTimes(1);
  });

  it("a preloaded part draws at once, without a fallback", async () => {
    const part = lazyPart(async () => () => <span>ready</span>);
    await part.preload();
    render(
      <Suspense fallback={<span>waiting</span>}>
        <part.Component />
      </Suspense>,
    );
    expect(screen.getByText("ready")).toBeTruthy();
    expect(screen.queryByText("waiting")).toBeNull();
  });

  it("what the part holds is not remounted when it re-renders after loading", async () => {
    const mounts = vi.fn();
    function Body({ n }: { n: number }) {
      useEffect(() => mounts(), []);
      return <span>n={n}</span>;
    }
    const code = deferred<typeof Body>();
    const part = lazyPart(() => code.promise);
    const view = await act(async () =>
      render(
        <Suspense fallback={null}>
          <part.Component n={1} />
        </Suspense>,
      ),
    );
    await act(async () => code.resolve(Body));
    await screen.findByText("n=1");
    view.rerender(
      <Suspense fallback={null}>
        <part.Component n={2} />
      </Suspense>,
    );
    expect(screen.getByText("n=2")).toBeTruthy();
    expect(mounts).toHaveBeenCalledTimes(1);
  });

  it("a failed fetch is tried again by the next preload", async () => {
    const load = vi
      .fn<() => Promise<() => React.ReactNode>>()
      .mockRejectedValueOnce(new Error("gone"))
      .mockResolvedValueOnce(() => <span>second</span>);
    const part = lazyPart(load);
    await expect(part.preload()).rejects.toThrow("gone");
    await part.preload();
    render(<part.Component />);
    expect(screen.getByText("second")).toBeTruthy();
    expect(load).toHaveBeenCalledTimes(2);
  });
});
